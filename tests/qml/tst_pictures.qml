import QtQuick
import QtTest
import appclient

// Pictures of a shown document through the window's picture provider.
TestCase {
    id: testCase
    name: "Pictures"
    when: windowShown

    Component {
        id: imageComponent
        Image {
            asynchronous: true
            cache: false
        }
    }

    // A document's pictures hold its budget until they are gone, even once nothing refers to them (as the
    // bubbles a list lets go wait for the engine's garbage collection): two pictures of 64 MB (read at
    // their size) fill it, and a third, which does not fit, has the engine collect its garbage and shows
    // once the others are gone.
    function test_pictureWaitsForForgottenOnes() {
        // Made first: the large strings would have the engine collect its garbage by themselves.
        const addresses = [1, 2, 3].map(function (variant) {
            return Pictures.address(testHarness.zeroPicture(4000, variant), "forgotten")
        })
        const whole = Qt.size(4000, 4000)
        let first = imageComponent.createObject(null, { "source": addresses[0], "sourceSize": whole })
        let second = imageComponent.createObject(null, { "source": addresses[1], "sourceSize": whole })
        tryCompare(first, "status", Image.Ready, testHarness.waitMs(10000))
        tryCompare(second, "status", Image.Ready, testHarness.waitMs(10000))
        first = null
        second = null
        const third = createTemporaryObject(imageComponent, testCase, { "source": addresses[2], "sourceSize": whole })
        tryCompare(third, "status", Image.Ready, testHarness.waitMs(10000))
        compare(third.implicitWidth, 4000)
    }

    // A JPEG of half a million scans without data (5 MB), ahead of a small picture on the thread that decodes
    // the window's pictures: libjpeg would walk every block of its 2048 x 2048 frame in each scan, minutes of
    // work. It is refused from its bytes at once, and the small picture shows.
    function test_scanHeavyJpegLeavesTheThreadFree() {
        const jpeg = createTemporaryObject(imageComponent, testCase, {
            "source": Pictures.address(testHarness.scanHeavyJpeg(2048, 500000), "notice-scans")
        })
        const png = createTemporaryObject(imageComponent, testCase, {
            "source": Pictures.address(testHarness.zeroPicture(16, 0), "notice-scans")
        })
        tryCompare(png, "status", Image.Ready, testHarness.waitMs(10000))
        tryCompare(jpeg, "status", Image.Error, testHarness.waitMs(10000))
    }

    Component {
        id: messageComponent
        TicketMessage {
            availableWidth: 400
        }
    }

    // A message's picture, held as bytes, asked for once the conversation the message came from has let it
    // go: the engine asks when its picture thread gets to it, and a switch of ticket names the messages on
    // show anew (under the new ticket) before they go, while the new ticket's reply lets the old conversation
    // go. The picture still shows, and its bytes go with the message.
    function test_messageKeepsItsPicture() {
        const source = testHarness.heldPicture(testHarness.solidPicture(40, 30, "teal"))
        let message = messageComponent.createObject(testCase, {
            "entry": { "id": 1, "type": 2, "picture": source },
            "pictureDocument": "ticket-1"
        })
        const image = findChild(message, "messageImage")
        tryCompare(image, "status", Image.Ready, testHarness.waitMs(10000))
        testHarness.letGo(source)
        message.pictureDocument = "ticket-2"
        tryVerify(function () { return image.status !== Image.Loading }, testHarness.waitMs(10000))
        compare(image.status, Image.Ready)
        compare(image.implicitWidth, 40)
        verify(testHarness.isHeld(source))
        message.destroy()
        message = null
        tryVerify(function () { return !testHarness.isHeld(source) }, testHarness.waitMs(10000), "the bytes go with the message")
    }

    // Only inline pictures and web addresses are pictures of a document, and only of a named one.
    function test_addresses_data() {
        return [
            { tag: "inline picture", source: "data:image/png;base64,iVBORw0KGgo=", document: "ticket-1", named: true },
            { tag: "web address", source: "https://icons.example/pay.png?x=1", document: "checkout", named: true },
            { tag: "no document", source: "data:image/png;base64,iVBORw0KGgo=", document: "", named: false },
            { tag: "local file", source: "file:///etc/passwd", document: "ticket-1", named: false },
            { tag: "another provider", source: "image://tinted/ff000000/icons/x.svg", document: "ticket-1", named: false },
            { tag: "inline text", source: "data:text/html;base64,PGI+", document: "ticket-1", named: false }
        ]
    }

    function test_addresses(data) {
        const address = Pictures.address(data.source, data.document).toString()
        compare(address !== "", data.named, address)
    }
}
