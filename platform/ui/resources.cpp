#include "platform/ui/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerIcons()
{
    Q_INIT_RESOURCE(icons);
}

namespace ui {

void initResources()
{
    static const bool done = (registerIcons(), true);
    (void)done;
}

} // namespace ui
