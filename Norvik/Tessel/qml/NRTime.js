.pragma library

// Times of the server (ISO 8601) as the person reads them: local time with its
// offset from UTC, joined by no-break spaces so that a narrow column does not
// wrap between date, time and offset.

function _two(n) {
    return (n < 10 ? "0" : "") + n
}

// Only a date with a time of day counts: Date() would also take a bare year
// or a date alone and make a midnight of it.
const _isoDateTime = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/

function operationalTime(iso) {
    if (iso === undefined || iso === null || iso === "")
        return "-"
    const text = String(iso)
    if (!_isoDateTime.test(text))
        return text
    const when = new Date(text)
    if (isNaN(when.getTime()))
        return text
    const offset = -when.getTimezoneOffset()
    const sign = offset >= 0 ? "+" : "-"
    const abs = Math.abs(offset)
    const nbsp = "\u00a0"
    return when.getFullYear() + "-" + _two(when.getMonth() + 1) + "-" + _two(when.getDate())
        + nbsp + _two(when.getHours()) + ":" + _two(when.getMinutes()) + ":" + _two(when.getSeconds())
        + nbsp + sign + _two(Math.floor(abs / 60)) + ":" + _two(abs % 60)
}
