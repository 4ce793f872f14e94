// Marks the declarations that libpellumo exports; everything else stays hidden.
#pragma once

#define PELLUMO_API __attribute__((visibility("default")))
