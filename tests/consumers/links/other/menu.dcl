other : dialog { ok_only; }
