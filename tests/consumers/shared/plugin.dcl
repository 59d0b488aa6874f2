plugin : dialog { ok_only; }
