import QtQuick

// Stand-in for the registration view until its own task lands: only what the main view relies on.
Item {
    id: registerView

    property bool active: false
    property bool completed: false

    signal navigateToLogin()

    function resetForm() {
        auth.resetRegistrationState()
    }

    onActiveChanged: {
        if (completed)
            resetForm()
    }

    Component.onCompleted: {
        completed = true
        if (active)
            resetForm()
    }
}
