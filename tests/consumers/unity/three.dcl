three : dialog { label = "three"; ok_only; }
