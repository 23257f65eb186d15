#pragma once

// The upload page. Until the page itself is built this holds the one value
// the shell reads: how many upload pages exist right now.
class UploadPageWidget {
public:
    // From the start of a page's set-up to its disposal; kept by the page.
    static int openCount;
};
