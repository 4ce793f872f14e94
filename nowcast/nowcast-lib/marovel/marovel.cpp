// marovel: motion vector field from reflectivity rasters in NetCDF files.
//
//   marovel [options] infile...
//
// The program is runMarovel (marovel_program.h); each of its reader children
// serves one read request (ozk/reader_child.h).

#include "marovel_program.h"

#include <ozk/reader_child.h>

int main(int argc, char** argv)
{
    return ozk::marovel::runMarovel(argc, argv, [] { return ozk::serveReadRequest(); });
}
