// A shared library that loads but lacks the module entry point.
extern "C" __attribute__((visibility("default"))) int sorrelane_not_the_entry()
{
    return 0;
}
