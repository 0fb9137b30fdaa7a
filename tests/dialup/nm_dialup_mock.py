'''What the dial-up tests add to dbusmock's NetworkManager template.

Loaded with the mock's own AddTemplate into a mock that was started with
"-t networkmanager". The stock template lists profiles and active
connections but activates every profile at once, emits no StateChanged
signals, has no reasons, no policy refusals and no secret agents. This adds,
on the mock's main object (interface org.freedesktop.DBus.Mock):

  AddDialupProfile(id, type) -> path      a stored profile of that type
  AddUpConnection(id, type, address) -> path
                                          the profile (added when new) and an
                                          active connection of it
                                          in state Activated, with that IPv4
                                          address (none when empty)
  SetActivationPlan(id, plan)             what ActivateConnection of that
                                          profile plays (see PLAN below)
  GetDialRecord() -> as                   what the component asked for
  GetAgents() -> as                       the bus names of registered agents
  ProfileText(id) -> s                    the stored profile, secrets included

and replaces ActivateConnection and DeactivateConnection of the manager,
and adds the AgentManager (Register, RegisterWithCapabilities, Unregister).

PLAN: steps separated by commas, each played a delay after the one before:
  STATE[:REASON]@MS            the active connection's state becomes STATE
                               (1 Activating, 2 Activated, 3 Deactivating,
                               4 Deactivated) with StateChanged(STATE, REASON)
  secrets:SETTING[:PASSWORD]@MS
                               asks the caller's secret agent for SETTING; an
                               answer that is not PASSWORD ends the activation
                               (4, reason 10), no answer too (4, reason 9)
  deny                         ActivateConnection is refused by policy
Without a plan a profile goes Activating, then Activated, 50 ms apart.

The record never holds a password: only its length and whether it matched.
'''

import uuid

import dbus
import dbus.service
from gi.repository import GLib

import dbusmock
from dbusmock import MOCK_IFACE
from dbusmock.templates import networkmanager as nm

BUS_NAME = nm.BUS_NAME
MAIN_OBJ = nm.MAIN_OBJ
SYSTEM_BUS = True

AGENT_MANAGER_OBJ = '/org/freedesktop/NetworkManager/AgentManager'
AGENT_MANAGER_IFACE = 'org.freedesktop.NetworkManager.AgentManager'
SECRET_AGENT_OBJ = '/org/freedesktop/NetworkManager/SecretAgent'
SECRET_AGENT_IFACE = 'org.freedesktop.NetworkManager.SecretAgent'
IP4_CONFIG_IFACE = 'org.freedesktop.NetworkManager.IP4Config'
DEFAULT_PLAN = '1@50,2@50'


def _main():
    return dbusmock.get_object(MAIN_OBJ)


def _record(line):
    _main().dialup_record.append(line)


def _profile_by_id(profile_id):
    for path in dbusmock.get_object(nm.SETTINGS_OBJ).Get(nm.SETTINGS_IFACE, 'Connections'):
        obj = dbusmock.get_object(path)
        if str(obj.settings['connection']['id']) == profile_id:
            return path, obj
    raise dbus.exceptions.DBusException(f'no profile {profile_id}', name=MOCK_IFACE + '.NoProfile')


def _add_profile(profile_id, kind):
    settings = {'connection': {'id': profile_id, 'uuid': str(uuid.uuid4()), 'type': kind, 'autoconnect': False}}
    if kind == 'vpn':
        settings['vpn'] = {'service-type': 'org.freedesktop.NetworkManager.openvpn',
                           'data': dbus.Dictionary({'username': 'stored-user', 'password-flags': '2'},
                                                   signature='ss')}
    elif kind in ('pppoe', 'gsm'):
        settings[kind] = {'username': 'stored-user', 'password-flags': dbus.UInt32(2)}
    elif kind == '802-3-ethernet':
        settings[kind] = {'mtu': dbus.UInt32(0)}
    return nm.SettingsAddConnection(dbusmock.get_object(nm.SETTINGS_OBJ), settings)


def _add_ip4config(address):
    main = _main()
    path = f'/org/freedesktop/NetworkManager/IP4Config/{main.dialup_next_config}'
    main.dialup_next_config += 1
    entries = [dbus.Dictionary({'address': dbus.String(address), 'prefix': dbus.UInt32(24)}, signature='sv')]
    main.AddObject(path, IP4_CONFIG_IFACE,
                   {'AddressData': dbus.Array(entries, signature='a{sv}')}, [])
    return path


def _add_active(profile_path, state):
    main = _main()
    name = str(main.dialup_next_active)
    main.dialup_next_active += 1
    path = main.AddActiveConnection([], profile_path, '/', name, dbus.UInt32(state))
    props = dbusmock.get_object(path).props[nm.ACTIVE_CONNECTION_IFACE]
    props['Ip4Config'] = dbus.ObjectPath('/')
    props['Ip6Config'] = dbus.ObjectPath('/')
    return path


def _set_state(path, state, reason):
    obj = dbusmock.get_object(path)
    obj.props[nm.ACTIVE_CONNECTION_IFACE]['State'] = dbus.UInt32(state)
    if state == 2:
        obj.props[nm.ACTIVE_CONNECTION_IFACE]['Ip4Config'] = dbus.ObjectPath(_add_ip4config('10.64.0.1'))
    obj.EmitSignal(nm.ACTIVE_CONNECTION_IFACE, 'StateChanged', 'uu', [dbus.UInt32(state), dbus.UInt32(reason)])
    if state == 4:
        manager = dbusmock.get_object(nm.MANAGER_OBJ)
        active = manager.Get(nm.MANAGER_IFACE, 'ActiveConnections')
        if path in active:
            active.remove(dbus.ObjectPath(path))
            manager.SetProperty(nm.MANAGER_OBJ, nm.MANAGER_IFACE, 'ActiveConnections', active)


def _password_in(setting, secrets):
    values = secrets.get(setting, {})
    if setting == 'vpn':
        return 'password', values.get('secrets', {}).get('password')
    for key in ('password', 'psk'):
        if key in values:
            return key, values[key]
    return '', None


def _play(steps, index, path, profile_path, agent):
    if index >= len(steps):
        return
    step, delay = steps[index].rsplit('@', 1)

    def next_step():
        _play(steps, index + 1, path, profile_path, agent)

    def run():
        if step.startswith('secrets:'):
            _ask_secrets(step.split(':'), path, profile_path, agent, next_step)
            return False
        state, _, reason = step.partition(':')
        _set_state(path, int(state), int(reason or 0))
        next_step()
        return False

    GLib.timeout_add(int(delay), run)


def _ask_secrets(fields, path, profile_path, agent, next_step):
    setting = fields[1]
    expected = fields[2] if len(fields) > 2 else None
    if agent is None:
        _record(f'secrets {setting} no agent')
        _set_state(path, 4, 9)
        return

    def answered(secrets):
        key, password = _password_in(setting, secrets)
        if password is None:
            _record(f'secrets {setting} without a password')
            _set_state(path, 4, 9)
            return
        note = f'{len(password)} chars'
        if expected is not None:
            note += ', matches' if str(password) == expected else ', differs'
        _record(f'secrets {setting}/{key}=({note})')
        if expected is not None and str(password) != expected:
            _set_state(path, 4, 10)
            return
        next_step()

    def failed(error):
        _record(f'secrets {setting} refused: {error.get_dbus_name()}')
        _set_state(path, 4, 9)

    profile = dbusmock.get_object(profile_path)
    _main().connection.call_async(agent, SECRET_AGENT_OBJ, SECRET_AGENT_IFACE, 'GetSecrets', 'a{sa{sv}}osasu',
                                  (nm.ConnectionGetSettings(profile), dbus.ObjectPath(profile_path), setting,
                                   dbus.Array([], signature='s'), dbus.UInt32(1)),
                                  answered, failed)


def _activate(self, connection, device, specific, sender=None):  # pylint: disable=unused-argument
    main = _main()
    try:
        profile = dbusmock.get_object(connection)
        profile_id = str(profile.settings['connection']['id'])
    except KeyError as e:
        raise dbus.exceptions.DBusException('Unknown connection',
                                            name='org.freedesktop.NetworkManager.UnknownConnection') from e
    plan = main.dialup_plans.get(profile_id, DEFAULT_PLAN)
    _record(f'activate {profile_id}')
    if plan == 'deny':
        raise dbus.exceptions.DBusException('Not authorized to control networking.',
                                            name='org.freedesktop.NetworkManager.PermissionDenied')
    path = _add_active(connection, 0)
    steps = [step.strip() for step in plan.split(',') if step.strip()]
    # As NetworkManager does, the agent of the caller is asked first.
    _play(steps, 0, path, str(connection), sender if sender in main.dialup_agents else None)
    return dbus.ObjectPath(path)


def _deactivate(self, active, sender=None):  # pylint: disable=unused-argument
    obj = dbusmock.get_object(active)
    _record(f'deactivate {obj.props[nm.ACTIVE_CONNECTION_IFACE]["Id"]}')
    _set_state(active, 3, 2)
    _set_state(active, 4, 2)


def _register(self, identifier, sender=None):  # pylint: disable=unused-argument
    _main().dialup_agents[sender] = str(identifier)
    _record('register')


def _register_with_capabilities(self, identifier, capabilities, sender=None):  # pylint: disable=unused-argument
    _register(self, identifier, sender)


def _unregister(self, sender=None):  # pylint: disable=unused-argument
    _main().dialup_agents.pop(sender, None)
    _record('unregister')


def _install(obj, interface, name, function, in_signature, out_signature):
    method = dbus.service.method(interface, in_signature=in_signature, out_signature=out_signature,
                                 sender_keyword='sender')(function)
    obj.methods.setdefault(interface, {})[name] = (in_signature, out_signature, '', method)


def load(mock, parameters):  # pylint: disable=unused-argument
    mock.dialup_record = []
    mock.dialup_plans = {}
    mock.dialup_agents = {}
    mock.dialup_next_active = 100
    mock.dialup_next_config = 1
    manager = dbusmock.get_object(nm.MANAGER_OBJ)
    _install(manager, nm.MANAGER_IFACE, 'ActivateConnection', _activate, 'ooo', 'o')
    _install(manager, nm.MANAGER_IFACE, 'DeactivateConnection', _deactivate, 'o', '')
    mock.AddObject(AGENT_MANAGER_OBJ, AGENT_MANAGER_IFACE, {}, [])
    agents = dbusmock.get_object(AGENT_MANAGER_OBJ)
    _install(agents, AGENT_MANAGER_IFACE, 'Register', _register, 's', '')
    _install(agents, AGENT_MANAGER_IFACE, 'RegisterWithCapabilities', _register_with_capabilities, 'su', '')
    _install(agents, AGENT_MANAGER_IFACE, 'Unregister', _unregister, '', '')


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='s')
def AddDialupProfile(self, profile_id, kind):  # pylint: disable=unused-argument
    return _add_profile(str(profile_id), str(kind))


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='s')
def AddUpConnection(self, profile_id, kind, address):  # pylint: disable=unused-argument
    try:
        profile_path, _ = _profile_by_id(str(profile_id))
    except dbus.exceptions.DBusException:
        profile_path = _add_profile(str(profile_id), str(kind))
    path = _add_active(profile_path, 2)
    if address:
        props = dbusmock.get_object(path).props[nm.ACTIVE_CONNECTION_IFACE]
        props['Ip4Config'] = dbus.ObjectPath(_add_ip4config(str(address)))
    return path


@dbus.service.method(MOCK_IFACE, in_signature='ss', out_signature='')
def SetActivationPlan(self, profile_id, plan):  # pylint: disable=unused-argument
    _main().dialup_plans[str(profile_id)] = str(plan)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def GetDialRecord(self):  # pylint: disable=unused-argument
    return dbus.Array(_main().dialup_record, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def GetAgents(self):  # pylint: disable=unused-argument
    return dbus.Array(list(_main().dialup_agents.keys()), signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='s')
def ProfileText(self, profile_id):  # pylint: disable=unused-argument
    _, obj = _profile_by_id(str(profile_id))
    return repr(sorted((name, sorted(values.items())) for name, values in obj.settings.items()))
