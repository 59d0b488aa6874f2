menu : dialog { label = "The shared menu"; ok_cancel; }
