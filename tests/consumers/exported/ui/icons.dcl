icons : dialog { label = "Icons"; }
