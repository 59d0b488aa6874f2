dialog : dialog { }
