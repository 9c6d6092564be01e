#include "global_provider.h"

// Function-local statics: created on first use, so no static-initialisation order issues.
QmIntProvider &gHomeTabProvider()
{
    static QmIntProvider provider;
    return provider;
}

QmIntProvider &gFrAnTabProvider()
{
    static QmIntProvider provider;
    return provider;
}
