menu : dialog { label = "The menu that quiet keeps to itself"; ok_only; }
