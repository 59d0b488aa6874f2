// A C++ source, so that the target holds both languages.
int other_source();

int other_source()
{
    return 0;
}
