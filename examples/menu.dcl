// A small dialog, shipped as sample bytes: dclembed never parses a DCL file.
menu : dialog {
    label = "Choose a drawing";
    : list_box {
        key = "drawings";
        width = 32;
        height = 8;
    }
    ok_cancel;
}
