import QtQuick 2.12
import QtQuick.Controls 2.12

// The scroll bar of a view that may hold more than it shows: always drawn
// while something lies out of view, so that a person sees there is more and
// can drag to it; absent while everything fits.
ScrollBar {
    policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
