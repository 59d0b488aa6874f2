menu : dialog {
    label = "Menu";
    ok_cancel;
}
