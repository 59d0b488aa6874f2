menu : dialog { label = "Old"; }
