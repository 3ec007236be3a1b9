// The program built without npm: no web player, so no --html page.
#include "outputs/web_page.h"

const WebAssets* BuiltInWebAssets() { return nullptr; }
