menu : dialog { label = "Linted"; ok_only; }
