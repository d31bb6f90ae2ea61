.pragma library

// Times as the console shows them: the local date and time with the UTC
// offset, so that technicians in different zones read the same instant. The
// three parts are joined by no-break spaces to keep a wrapped line whole.

function _two(n) {
    return (n < 10 ? "0" : "") + n
}

function operationalTime(iso) {
    if (iso === undefined || iso === null || String(iso) === "")
        return "-"
    const text = String(iso)
    const d = new Date(text)
    if (isNaN(d.getTime()))
        return text
    let year = String(d.getFullYear())
    while (year.length < 4)
        year = "0" + year
    const offset = -d.getTimezoneOffset()
    const sign = offset < 0 ? "-" : "+"
    const abs = Math.abs(offset)
    return year + "-" + _two(d.getMonth() + 1) + "-" + _two(d.getDate())
        + "\u00A0" + _two(d.getHours()) + ":" + _two(d.getMinutes()) + ":" + _two(d.getSeconds())
        + "\u00A0" + sign + _two(Math.floor(abs / 60)) + ":" + _two(abs % 60)
}
