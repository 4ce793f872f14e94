// marovel whose readers misbehave on request (reader_misbehaviour.h): the
// hostile acts of a reader taken over by its file aim at this marovel.

#include "marovel_program.h"
#include "reader_misbehaviour.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    ozk::testing::setCaller(::getpid());
    return ozk::marovel::runMarovel(argc, argv, ozk::testing::misbehaveOrServe);
}
