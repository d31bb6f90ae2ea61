import QtQuick

// The gallery as a window of its own, for the UI driver.
Window {
    width: gallery.width
    height: gallery.height
    visible: true
    title: "Norvik.Ui gallery"
    NRUiLibGallery { id: gallery }
}
