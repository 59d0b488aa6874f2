one : dialog { label = "one"; ok_only; }
