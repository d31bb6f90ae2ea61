// Shared by the home screen tests: an organisation of its own per test file,
// the program signed in as its administrator, REST calls to the reference
// server, seeded devices and scripted answers.

function api(method, path, body, token) {
    return testServer.request(method, path, body === undefined ? null : body, token)
}

function signInNewOrg(testCase, tag) {
    const email = tag + "@homeui.test"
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
    return login.body.data.accessToken
}

function seed(testCase, token, devices) {
    const r = api("POST", "/test/console/devices", { devices: devices }, token)
    testCase.compare(r.status, 201, JSON.stringify(r.body))
    return r.body.data.ids
}

function group(testCase, token, name) {
    const r = api("POST", "/device-groups", { name: name }, token)
    testCase.verify(r.status === 200 || r.status === 201, JSON.stringify(r.body))
    return r.body.data.id
}

// The next request on `path` answers `status` with `code`, or with `hold`
// waits for release(); `times` answers in a row.
function script(testCase, path, status, code, hold, times) {
    const body = { path: path, status: status, hold: hold === true, times: times || 1 }
    if (code)
        body.code = code
    testCase.compare(api("POST", "/test/answers", body, testServer.adminToken()).status, 200)
}

function release() {
    return api("POST", "/test/answers/release", {}, testServer.adminToken()).body.data.released
}

function answers() {
    return api("GET", "/test/answers", undefined, testServer.adminToken()).body.data
}

function clearScript() {
    api("DELETE", "/test/answers", undefined, testServer.adminToken())
}

// A PC that announced itself and asks before a claim takes effect.
function announce(testCase, fingerprint) {
    const r = api("POST", "/devices/announce", { fingerprint: fingerprint, hostname: fingerprint, claimAcceptance: true }, "")
    testCase.verify(r.status === 200 || r.status === 201, JSON.stringify(r.body))
    return { fingerprint: fingerprint, connectionId: r.body.data.connectionId, agentSecret: r.body.data.agentSecret }
}

function isoAgo(ms) {
    return new Date(Date.now() - ms).toISOString()
}

function find(item, name) {
    if (!item)
        return null
    if (item.objectName === name)
        return item
    const kids = item.children
    for (let i = 0; i < kids.length; ++i) {
        const hit = find(kids[i], name)
        if (hit)
            return hit
    }
    return null
}

function findAll(item, name, out) {
    out = out || []
    if (!item)
        return out
    if (item.objectName === name)
        out.push(item)
    const kids = item.children
    for (let i = 0; i < kids.length; ++i)
        findAll(kids[i], name, out)
    return out
}
