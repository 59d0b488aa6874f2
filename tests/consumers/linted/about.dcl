about : dialog { label = "About"; ok_only; }
