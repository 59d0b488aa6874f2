two : dialog { label = "two"; ok_only; }
