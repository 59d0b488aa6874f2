icons : dialog { : image { key = "logo"; } ok_only; }
