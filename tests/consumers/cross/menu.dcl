menu : dialog {
    label = "Open a drawing";
    ok_cancel;
}
