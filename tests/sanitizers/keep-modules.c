/* Preloaded into sanitized test runs: modules stay mapped until the process
   ends, so a leak a plug-in made itself is reported with its module's path
   (which lsan.supp matches) rather than as "<unknown module>". */
int dlclose(void* handle)
{
    (void) handle;
    return 0;
}
