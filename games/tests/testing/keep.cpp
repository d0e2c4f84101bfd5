// Keeps the test-helper library non-empty before its first helper lands.
