/* icons embeds icons.dcl for its users: its own sources do not see the header. */

#ifdef __has_include
#if __has_include("icons.dcl.h")
#error "an INTERFACE header reached the library itself"
#endif
#endif

int icons_linked(void);

int icons_linked(void)
{
    return 1;
}
