// placeholder: the converter is being written
#ifndef TESSARO_NO_MAIN
int main() { return 0; }
#endif
