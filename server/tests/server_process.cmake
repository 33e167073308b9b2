# The tests of the real server binary listen on its fixed port 25025: they
# must never run at the same time as each other.
set(KORVANE_TEST_PROPERTIES_main_itest RESOURCE_LOCK korvane_port_25025)
