menu : dialog {
    label = "The library's menu";
    ok_only;
}
