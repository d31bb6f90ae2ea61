import QtQml

// What every control of the receiver policy editor shares: the policy object
// (or its absence), the value of one property with its fallback, and the
// moment to bind again. Qt Quick Controls drop a value binding when the user
// changes the control, so each control re-asserts it whenever the object
// announces a change of any group.
QtObject {
    id: control

    property string key: ""
    property var fallback
    readonly property var policy: typeof securitySettings !== "undefined" ? securitySettings : null
    readonly property var value: policy && key !== "" ? policy[key] : fallback

    signal rebind()

    function write(newValue) {
        if (policy && key !== "")
            policy[key] = newValue
    }

    readonly property Connections _groups: Connections {
        target: control.policy
        function onAccessControlChanged() { control.rebind() }
        function onPermissionsChanged() { control.rebind() }
        function onSessionBehaviorChanged() { control.rebind() }
        function onNetworkChanged() { control.rebind() }
        function onLoggingChanged() { control.rebind() }
    }
}
