#pragma once

// The built-in themes name the faces "Gilroy Light" and "HyperFont", which the
// program does not ship: both are drawn with the free DejaVu families of the
// machine instead. Call once the application object exists, before any
// window is shown.
void installThemeFontSubstitutions();
