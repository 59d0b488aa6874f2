menu : dialog { label = "Installed"; ok_cancel; }
