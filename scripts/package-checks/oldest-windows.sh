# The oldest Windows that the page states and the imports must run on
# (_WIN32_WINNT), and the one before it, which must not be enough; sourced
# by the checks that need them.
oldestWindows=0x0600       # Windows Vista / Server 2008
oldestWindowsName="Windows Vista"
olderWindows=0x0502        # Windows Server 2003
