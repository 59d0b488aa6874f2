menu : dialog {
    label = "Another menu of the same name";
    : edit_box { key = "name"; }
    ok_only;
}
