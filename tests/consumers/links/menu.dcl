menu : dialog { label = "One menu, many links"; }
