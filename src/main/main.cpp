// Process entry. The window and the host come with the GTK host layer.
int main() { return 0; }
