secret : dialog { label = "Not exported"; }
