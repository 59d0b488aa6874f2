menu : dialog { label = "Mixed"; ok_only; }
