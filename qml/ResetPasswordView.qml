import QtQuick

// Stand-in for the password-reset view until its own task lands: only what the main view relies on.
Item {
    id: resetPasswordView

    property bool active: false
    property string resetMode: "email"
    property bool completed: false

    signal resetModeChangeRequested(string mode)
    signal navigateToLogin()

    function resetForm() {
        auth.resetPasswordResetState()
    }

    onActiveChanged: {
        if (completed)
            resetForm()
    }
    onResetModeChanged: {
        if (completed)
            resetForm()
    }

    Component.onCompleted: {
        completed = true
        if (active)
            resetForm()
    }
}
