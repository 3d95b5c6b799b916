// VemoDpp.DLL: the job exports and the module's application object join the
// command generator here once the page layer and the class library exist.
#include "printcmd/vemodpp.h"
