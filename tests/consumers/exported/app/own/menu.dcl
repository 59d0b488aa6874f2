menu : dialog { label = "The program's own menu"; }
