ostrel_fuzzer(event_bodies_fuzz ${CMAKE_CURRENT_LIST_DIR}/event_bodies_fuzz.cpp DEPS qor_event_manager)
