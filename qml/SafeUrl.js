.pragma library

// Addresses that come from outside (the version file, the panel, announcements, payments) reach the
// system's URL handler only as http or https with a host; anything else (file:, javascript:, custom
// schemes, relative or malformed text) is dropped.

// The address as it will be opened, or "" when it is not an http(s) address with a host.
function webUrl(value) {
    if (value === undefined || value === null)
        return ""
    const text = String(value).trim()
    if (text.length === 0)
        return ""
    // Whitespace, control characters and backslashes inside an address are read differently by
    // different parsers; none of them belongs in a link we open.
    if (/[\s\u0000-\u001f\u007f\\]/.test(text))
        return ""
    const match = /^(https?):\/\/([^\/?#]*)(.*)$/i.exec(text)
    if (!match)
        return ""
    const authority = match[2]
    const hostPort = authority.substring(authority.lastIndexOf("@") + 1)
    const parts = /^(\[[0-9A-Fa-f:.]+\]|[^:\[\]]+)(?::(\d*))?$/.exec(hostPort)
    if (!parts)
        return ""
    const host = parts[1]
    if (host.charAt(0) !== "[" && !/^[A-Za-z0-9\-._~\u00a0-\uffff]*[A-Za-z0-9\u00a0-\uffff][A-Za-z0-9\-._~\u00a0-\uffff]*$/.test(host))
        return ""
    if (parts[2] !== undefined && parts[2].length > 0 && Number(parts[2]) > 65535)
        return ""
    return match[1].toLowerCase() + "://" + authority + match[3]
}

function isWebUrl(value) {
    return webUrl(value).length > 0
}

// Opens the address in the system's browser when it is an http(s) address with a host; returns
// whether a browser took it (false also when the desktop has none that answers).
function openExternally(value) {
    const url = webUrl(value)
    if (url.length === 0) {
        console.warn("[SafeUrl] Refused to open a link that is not http(s) with a host")
        return false
    }
    if (Qt.openUrlExternally(url))
        return true
    console.warn("[SafeUrl] No browser answered the request to open a link")
    return false
}
