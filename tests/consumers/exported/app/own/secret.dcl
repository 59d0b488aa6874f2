secret : dialog { label = "The program's own secret"; }
