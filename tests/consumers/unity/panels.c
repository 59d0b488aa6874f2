/* A function of the library's own, so that its unity batch holds a source of the project too. */

int panels_count(void);

int panels_count(void)
{
    return 3;
}
