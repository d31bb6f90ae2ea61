// Shared by the screen tests of the console: an organisation of its own per test
// file (so no file sees another's devices), the program signed in as its
// administrator, and REST calls to the reference server.

function api(method, path, body, token) {
    return testServer.request(method, path, body === undefined ? null : body, token)
}

// Creates the organisation, signs the program in as its OrgAdmin and
// returns that user's own token for seeding and scripting. Its address is
// `tag` at `domain` (each runner keeps its own).
function signInNewOrg(testCase, tag, domain) {
    const email = tag + "@" + (domain || "devicesui.test")
    const password = "pw-" + tag + "-Secret1"
    const created = api("POST", "/test/users", { email: email, password: password, role: "OrgAdmin", newTenant: true },
                        testServer.adminToken())
    testCase.verify(created.status === 200 || created.status === 201, "user created: " + JSON.stringify(created))
    if (tesselApp.isAuthenticated) {
        tesselApp.logout()
        testCase.tryCompare(tesselApp, "isAuthenticated", false, 15000)
    }
    tesselApp.login(email, password, false)
    testCase.tryCompare(tesselApp, "isAuthenticated", true, 20000)
    const login = api("POST", "/auth/login", { email: email, password: password }, "")
    const token = login.body.data.accessToken
    testCase.verify(token && token.length > 0, "own token")
    return token
}

function seed(testCase, token, devices) {
    const r = api("POST", "/test/console/devices", { devices: devices }, token)
    testCase.compare(r.status, 201, JSON.stringify(r.body))
    return r.body.data.ids
}

// The next request on `path` answers `status` (with `code`), or with `hold`
// waits for release(); `times` answers in a row.
function script(testCase, token, path, status, code, hold, times, method) {
    const body = { path: path, status: status, hold: hold === true, times: times || 1 }
    if (code)
        body.code = code
    if (method)
        body.method = method
    testCase.compare(api("POST", "/test/answers", body, token).status, 200)
}

// The script is the server's, not an organisation's: the server's own
// administrator releases and clears it, also after the program signed out.
var _admin = ""

function _adminToken() {
    if (_admin === "")
        _admin = testServer.adminToken()
    return _admin
}

function release() {
    const data = api("POST", "/test/answers/release", {}, _adminToken()).body.data
    return data ? data.released : -1
}

function answers() {
    const data = api("GET", "/test/answers", undefined, _adminToken()).body.data
    return data ? data : { pending: -1, held: -1 }
}

function clearScript() {
    api("DELETE", "/test/answers", undefined, _adminToken())
}

function waitHeld(testCase, token, count) {
    testCase.tryVerify(function() { return answers().held >= count }, 15000, "held " + count)
}

// Signs the program in as an existing account and returns its own token.
function signInAs(testCase, email, password) {
    if (tesselApp.isAuthenticated) {
        tesselApp.logout()
        testCase.tryCompare(tesselApp, "isAuthenticated", false, 15000)
    }
    tesselApp.login(email, password, false)
    testCase.tryCompare(tesselApp, "isAuthenticated", true, 20000)
    return api("POST", "/auth/login", { email: email, password: password }, "").body.data.accessToken
}

// Types text into the focused item a key at a time, as a person would.
function type(testCase, text) {
    for (let i = 0; i < text.length; ++i)
        testCase.keyClick(text[i])
}

// Sessions of the organisation's device; gives their ids in order.
function seedSessions(testCase, token, sessions) {
    const r = api("POST", "/test/console/sessions", { sessions: sessions }, token)
    testCase.compare(r.status, 201, JSON.stringify(r.body))
    return r.body.data.ids
}
