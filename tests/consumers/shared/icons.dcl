icons : dialog { label = "Icons"; ok_only; }
