menu : dialog {
    label = "The program's own menu, of the same name";
    ok_cancel;
}
