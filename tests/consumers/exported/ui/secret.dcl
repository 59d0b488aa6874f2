secret : dialog { label = "Kept by ui"; }
