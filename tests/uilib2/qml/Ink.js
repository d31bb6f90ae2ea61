.pragma library

// Pixels of `item` as drawn in the window: `image` is a grab of `root`, the
// test's root item at the window's origin (TestCase.grabImage places an item
// by its position in its parent, so only the root grabs where it lies).
function sampler(image, item, root) {
    return function(x, y) {
        const p = item.mapToItem(root, x + 0.5, y + 0.5)
        return image.pixel(Math.floor(p.x), Math.floor(p.y))
    }
}

// How far a drawn pixel has gone from the background towards the ink: 0 is
// bare background, 1 full ink. Measured on the channel where ink and
// background differ most, so antialiased strokes read as partly inked.
function share(pixel, ink, background) {
    let best = 0
    let t = 0
    for (const channel of ["r", "g", "b"]) {
        const d = ink[channel] - background[channel]
        if (Math.abs(d) > Math.abs(best)) {
            best = d
            t = (pixel[channel] - background[channel]) / d
        }
    }
    return t
}

// Every point of `inked` carries ink and every point of `bare` none;
// `sample(x, y)` gives the drawn colour at a point.
function drawn(sample, ink, background, inked, bare) {
    for (const p of inked) {
        if (share(sample(p[0], p[1]), ink, background) < 0.5)
            return false
    }
    for (const p of bare) {
        if (share(sample(p[0], p[1]), ink, background) > 0.2)
            return false
    }
    return true
}
