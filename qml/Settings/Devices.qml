import QtQuick 2.12
import "../Maintenance"

// The interface board's devices, inside the panel.
DeviceList {
    showTemperature: false
    buttonVisible: false
    buttonAreaEnabled: false
    // The panel's own brand and colour show through.
    brandVisible: false
    color: "transparent"
    // The panel itself decides when it goes.
    function pageIdle() {}
}
