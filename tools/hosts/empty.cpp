// Keeps the host library non-empty before any host exists.
